#include "BinHeader.h"

size_t CStdioBinReader::Read(void*, size_t) { return 0; }
bool CStdioBinReader::Seek(uint64_t) { return false; }
size_t CMemoryBinReader::Read(void*, size_t) { return 0; }
bool CMemoryBinReader::Seek(uint64_t) { return false; }

bool DetectBinHeader(BinInfo&, IBinReader&) { return false; }
bool DetectBinHeader(BinInfo&) { return false; }
uint16_t BKChecksum(const uint8_t*, size_t) { return 0; }
std::vector<uint8_t> MakeBinHeader(uint32_t, uint32_t, bool, const std::u16string&) { return {}; }
std::array<uint8_t, BIN_CHECKSUM_SIZE> MakeBinTrailer(const uint8_t*, size_t) { return {}; }
std::vector<uint8_t> MakeBinFile(uint32_t, const uint8_t*, size_t, bool, const std::u16string&) { return {}; }
std::u16string BinTargetName(const BinInfo& info, const char16_t*) { return info.Name + info.Ext; }
