// Runs fn(i) for every i below count on up to `jobs` threads, the calling
// thread included. Each index is handed out once; results go to slots the
// caller owns, so output order stays the input order.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace quillmar {

template <typename Fn>
void forEachIndex(std::size_t count, unsigned jobs, Fn fn) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) fn(i);
  };
  std::vector<std::thread> helpers;
  const std::size_t wanted = std::min<std::size_t>(jobs, count);
  for (std::size_t t = 1; t < wanted; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads, same result
    }
  }
  work();
  for (auto& helper : helpers) helper.join();
}

}  // namespace quillmar
