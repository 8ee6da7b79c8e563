// The empty native method of the JNI harness: the cost of a JNI call that does nothing.
#include <jni.h>

extern "C" JNIEXPORT void JNICALL Java_com_tavix_bench_JniBench_emptyNative(JNIEnv*, jobject) {}
