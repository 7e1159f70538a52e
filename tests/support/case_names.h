// Names for the cases of a parameterized suite: each case carries its own
// `name` member, and this gives it to INSTANTIATE_TEST_SUITE_P.
#ifndef TESTS_SUPPORT_CASE_NAMES_H
#define TESTS_SUPPORT_CASE_NAMES_H

#include <gtest/gtest.h>

#include <string>

namespace testcases {

struct ByName {
  template <class P>
  std::string operator()(const ::testing::TestParamInfo<P>& i) const {
    return std::string(i.param.name);
  }
};

}  // namespace testcases

#endif  // TESTS_SUPPORT_CASE_NAMES_H
