// Placeholder until the converter lands.
#define SONOMILL_BUILDING
#include "sonomill.h"
extern "C" {
int32_t ConvertFile(ConvertJob*, const SonomillChar*) { return -1; }
int32_t GetFileStatus(void) { return 0; }
int32_t Pause(void) { return 0; }
void Cancel(int32_t) {}
int32_t GetSourceInfo(const SonomillChar*, SonomillSourceInfo*) { return -1; }
const char* GetLastErrorText(void) { return ""; }
}
