// The address book of a large enterprise, as the lines that fetch one serve it: 1,753 units
// (12 divisions of 10 departments of 13 or 14 teams), Chinese names ("张" the family name of
// about 8.6%), 3% of the people in a second team in the other half of the company (about 1.03
// rows per person).
#pragma once

#include <string>

namespace pwbench {

// The whole organisation's resource-lists document (UTF-8) for `people` people.
std::string enterpriseBook(int people);

}  // namespace pwbench
