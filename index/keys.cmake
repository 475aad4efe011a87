add_library(keys hilbert.cc zorder.cc)
target_link_libraries(keys PUBLIC storage)
