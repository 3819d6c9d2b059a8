#include "BKResStrings.h"

std::u16string LoadResString(uint32_t) { return {}; }
