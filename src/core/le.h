// Little-endian numbers in file bytes. Every on-disk field goes through
// these; no structure is ever laid over file bytes.
#ifndef CORE_LE_H
#define CORE_LE_H

#include <cstdint>

namespace bmpline {

inline uint16_t GetU16(const uint8_t* p) {
  return static_cast<uint16_t>(static_cast<uint32_t>(p[0]) |
                               static_cast<uint32_t>(p[1]) << 8);
}

inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline int32_t GetS32(const uint8_t* p) {
  return static_cast<int32_t>(GetU32(p));
}

inline void PutU16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace bmpline

#endif  // CORE_LE_H
