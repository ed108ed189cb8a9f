#ifndef LUNADEL_FORCEINLINE_H
#define LUNADEL_FORCEINLINE_H

// For the few small functions in hot loops that GCC's size heuristics would
// otherwise keep as calls.
#if defined(__GNUC__)
#define LUNADEL_FORCE_INLINE inline __attribute__((always_inline))
#else
#define LUNADEL_FORCE_INLINE inline
#endif

#endif
