// A page lookup allocates its output buffer and nothing else: the decoder's working memory
// stays on the stack.
#include <gtest/gtest.h>

#include <cstddef>

#include "app_context.h"

extern "C" std::size_t counted_mallocs;

namespace {

TEST(PageLookup, AllocatesOnlyItsOutput) {
  const shell::BuiltinPages pages = builtin_pages();
  for (const shell::BuiltinPage& entry : pages.enumerate()) {
    const std::size_t before = counted_mallocs;
    const auto page = pages.get(entry.key);
    const std::size_t after = counted_mallocs;
    ASSERT_TRUE(page.has_value()) << entry.key;
    EXPECT_EQ(after - before, 1u) << entry.key;
  }
}

}  // namespace
