// Finding the bytes that end a run a JSON string carries as it is: a quote,
// a backslash or a control byte (below 0x20), sixteen bytes at a time.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace raz::protocol::json {

// A mask with bit i set when byte i of the 16 at p is a quote, a backslash
// or a control byte. The 16 bytes must be readable.
inline unsigned escape_mask16(const char* p) {
#if defined(__SSE2__)
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
  __m128i slash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
  // Unsigned x < 0x20 exactly when min(x, 0x1F) == x.
  __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, slash), control)));
#else
  unsigned m = 0;
  for (int i = 0; i < 16; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    m |= static_cast<unsigned>(c == '"' || c == '\\' || c < 0x20) << i;
  }
  return m;
#endif
}

}  // namespace raz::protocol::json
