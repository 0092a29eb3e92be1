// The benchmark kernels once more, built with -O3 -march=native (see CMakeLists.txt): what the
// compiler makes of the same formulas when it may vectorise the loops for this processor.
#define ZARNO_KERNELS_VECTORISED 1
#include "cpp_kernels.cpp"
