// The cleanup's workers are joined as every module's are (runtime/concurrently.hpp).
#pragma once

#include "runtime/concurrently.hpp"

namespace dupewise::cleanup {

using runtime::for_each_concurrently;

}  // namespace dupewise::cleanup
