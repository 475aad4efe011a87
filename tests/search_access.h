// Test access to what an index keeps for its searches (MetricIndex's search
// state), for the tests that read the searches' result lists.
#ifndef TESTS_SEARCH_ACCESS_H_
#define TESTS_SEARCH_ACCESS_H_

#include "index/metric_index.h"
#include "index/search_state.h"

struct MetricIndexTestAccess {
  static SearchState& search_state(const MetricIndex& index) {
    return index.search_;
  }
};

#endif  // TESTS_SEARCH_ACCESS_H_
