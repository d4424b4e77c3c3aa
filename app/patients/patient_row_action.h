#pragma once

#include "platform/enumeration.h"

#include <array>
#include <string_view>

namespace nuvra {

// Entries of a patient row's menu. "delete" is a C++ keyword, so the value is spelt deleteRow; its
// stored name and text form stay "delete".
enum class PatientRowAction : int { deleteRow };

[[maybe_unused]] constexpr std::array<std::string_view, 1> nuvraEnumNames(PatientRowAction*)
{
    return {std::string_view("delete")};
}
[[maybe_unused]] constexpr std::string_view nuvraEnumTypeName(PatientRowAction*)
{
    return "PatientRowAction";
}

}  // namespace nuvra
