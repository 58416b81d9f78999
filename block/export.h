// Export macro for the block's one entry point.
#pragma once

#if defined(_WIN32)
#define VSI_EXPORT __declspec(dllexport)
#else
#define VSI_EXPORT __attribute__((visibility("default")))
#endif
