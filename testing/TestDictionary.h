// A dictionary built in memory for tests that need a few attributes without a file: each
// attribute found by its name and by its number, each value name both ways, lower-case as
// the dictionary reader keeps them.
#pragma once

#include <initializer_list>

#include "server/config/Tables.h"

namespace vyr::testing {

struct CTestAttribute {
  const char* name;
  const char* number;
};

struct CTestValue {
  const char* attribute;
  const char* name;
  const char* number;
};

inline CDictionary MakeDictionary(std::initializer_list<CTestAttribute> attributes,
                                  std::initializer_list<CTestValue> values = {}) {
  CDictionary dict;
  for (const auto& [name, number] : attributes) {
    dict.DictNames[name] = name;
    dict.DictNames[number] = name;
    dict.DictNumbers[name] = number;
    dict.DictNumbers[number] = number;
  }
  for (const auto& [attribute, name, number] : values) {
    dict.DictValueNames[std::string(attribute) + ":" + number] = name;
    dict.DictValueNumbers[std::string(attribute) + ":" + name] = number;
  }
  return dict;
}

}  // namespace vyr::testing
