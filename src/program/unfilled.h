// Memory that is not filled when it is allocated, for buffers that are
// written before anything reads them.
#pragma once

#include <memory>
#include <type_traits>

namespace varnolt {

// A new default-initialised T: for a trivial type, memory as it comes, no
// byte of it touched. std::make_unique_for_overwrite where the C++ library
// has it, the same through `new T` where it does not (libc++ before 16, as
// in older Xcode).
template <typename T>
std::unique_ptr<T> MakeUnfilled() {
    static_assert(!std::is_array_v<T>, "for one object, not an array");
#if defined(__cpp_lib_smart_ptr_for_overwrite) && !defined(VARNOLT_PORTABLE)
    return std::make_unique_for_overwrite<T>();
#else
    return std::unique_ptr<T>(new T);
#endif
}

}  // namespace varnolt
