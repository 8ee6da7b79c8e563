#include "TavixUtils.h"
