# SPDX-License-Identifier: MIT
# Read by ctest after the rows are listed: the two labels of the rows that
# need root or a mount namespace, which gtest_discover_tests cannot give
# (it passes a list on as words).
if(privileged_tests)
  set_tests_properties(${privileged_tests} PROPERTIES LABELS "suite;privileged")
endif()
