// The drive letters of a drive mask, for the control's drive queries and for
// programs that read a mask themselves.
#include "ZarnikDataControl.h"

void DriveMaskToString(uint32_t Mask, std::string& Drives) {
    Drives.clear();
    for (int bit = 0; bit <= 25; ++bit)
        if (Mask & (1u << bit)) Drives += static_cast<char>('A' + bit);
}
