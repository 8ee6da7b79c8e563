// JNI entry points of libHalcyonmeter_base.so.
#include <jni.h>
