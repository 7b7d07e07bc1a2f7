// Runs work(item) on up to `jobs` threads while the caller adds items, and
// hands every item to finish(item) in the order it was added, one at a time
// (on whichever thread completed it). What it holds is bounded in bytes, as
// size(item) counts them: add() waits while the items no thread has taken yet
// reach the budget, and a thread waits before taking another item while the
// worked items waiting for their turn reach it. Either side passes its budget
// by at most one item per thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quillmar {

template <typename Item>
class OrderedPipeline {
 public:
  using Step = std::function<void(Item&)>;
  using Size = std::function<std::size_t(const Item&)>;

  OrderedPipeline(unsigned jobs, std::size_t budget, Step work, Step finish, Size size)
      : budget_(budget),
        work_(std::move(work)),
        finish_(std::move(finish)),
        size_(std::move(size)) {
    for (unsigned t = 0; t < jobs; ++t) {
      try {
        threads_.emplace_back([this] { runThread(); });
      } catch (const std::system_error&) {
        break;  // fewer threads, same result; with none, add() works inline
      }
    }
  }
  ~OrderedPipeline() { close(); }
  OrderedPipeline(const OrderedPipeline&) = delete;
  OrderedPipeline& operator=(const OrderedPipeline&) = delete;

  void add(Item item) {
    if (threads_.empty()) {
      work_(item);
      finish_(item);
      return;
    }
    const std::size_t bytes = size_(item);
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.empty() || waitingBytes_ < budget_; });
    waiting_.push_back({nextAdded_++, bytes, std::move(item)});
    waitingBytes_ += bytes;
    changed_.notify_all();
  }

  // Returns once every item added has been finished.
  void close() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  struct Entry {
    std::size_t order;
    std::size_t bytes;
    Item item;
  };

  void runThread() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] {
        return (!waiting_.empty() && workedBytes_ < budget_) || (closed_ && waiting_.empty());
      });
      if (waiting_.empty()) return;
      Entry entry = std::move(waiting_.front());
      waiting_.pop_front();
      waitingBytes_ -= entry.bytes;
      changed_.notify_all();
      lock.unlock();
      work_(entry.item);
      entry.bytes = size_(entry.item);
      lock.lock();
      workedBytes_ += entry.bytes;
      const std::size_t order = entry.order;
      worked_.emplace(order, std::move(entry));
      finishInTurn(&lock);
    }
  }

  // Finishes the worked items whose turn has come, unless another thread is
  // already doing so: it sees what was added under the lock before it stops.
  void finishInTurn(std::unique_lock<std::mutex>* lock) {
    if (finishing_) return;
    finishing_ = true;
    while (!worked_.empty() && worked_.begin()->first == nextFinished_) {
      auto node = worked_.extract(worked_.begin());
      const std::size_t bytes = node.mapped().bytes;
      lock->unlock();
      finish_(node.mapped().item);
      node = {};  // the item's memory goes before it is no longer counted
      lock->lock();
      workedBytes_ -= bytes;
      ++nextFinished_;
      changed_.notify_all();
    }
    finishing_ = false;
  }

  const std::size_t budget_;
  const Step work_;
  const Step finish_;
  const Size size_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Entry> waiting_;
  std::size_t waitingBytes_ = 0;
  std::map<std::size_t, Entry> worked_;
  std::size_t workedBytes_ = 0;
  std::size_t nextAdded_ = 0;
  std::size_t nextFinished_ = 0;
  bool closed_ = false;
  bool finishing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quillmar
