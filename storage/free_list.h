// Recycling of the memory of objects that are made and released in great
// numbers, such as tree entries.
#ifndef STORAGE_FREE_LIST_H_
#define STORAGE_FREE_LIST_H_

#include <cstddef>
#include <new>

// A free list of blocks of one size, for a class's operator new and
// delete. Requests of any other size (derived classes) go to the global
// allocator. Sanitizer builds send every request there, so that a use
// after delete is still caught.
class FreeList {
 public:
  explicit constexpr FreeList(std::size_t block) : block_(block) {}
  FreeList(const FreeList&) = delete;
  FreeList& operator=(const FreeList&) = delete;

  void* get(std::size_t size) {
    if (kRecycle && size == block_ && head_ != nullptr) {
      void* p = head_;
      head_ = head_->next;
      return p;
    }
    return ::operator new(size);
  }

  void put(void* p, std::size_t size) {
    if (kRecycle && size == block_) {
      head_ = new (p) Free{head_};
      return;
    }
    ::operator delete(p);
  }

 private:
#if defined(__SANITIZE_ADDRESS__)
  static constexpr bool kRecycle = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  static constexpr bool kRecycle = false;
#else
  static constexpr bool kRecycle = true;
#endif
#else
  static constexpr bool kRecycle = true;
#endif

  struct Free {
    Free* next;
  };
  const std::size_t block_;
  Free* head_ = nullptr;
};

#endif  // STORAGE_FREE_LIST_H_
