// An immutable ordered sequence that copies share: two records built from one
// group hold the same elements, not equal copies of them.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

namespace velmora::catalog {

template <class T>
class Seq {
public:
    Seq() : items_(no_items()) {}
    Seq(std::initializer_list<T> items) : items_(std::make_shared<const std::vector<T>>(items)) {}
    explicit Seq(std::vector<T> items) : items_(std::make_shared<const std::vector<T>>(std::move(items))) {}

    auto begin() const { return items_->begin(); }
    auto end() const { return items_->end(); }
    std::size_t size() const { return items_->size(); }
    bool empty() const { return items_->empty(); }
    const T& operator[](std::size_t i) const { return (*items_)[i]; }
    const T& front() const { return items_->front(); }
    const std::vector<T>& items() const { return *items_; }

    // Whether both name the very same elements (a shared group).
    bool same(const Seq& other) const { return items_ == other.items_; }

    friend bool operator==(const Seq& a, const Seq& b) { return a.same(b) || *a.items_ == *b.items_; }

private:
    static const std::shared_ptr<const std::vector<T>>& no_items() {
        static const auto none = std::make_shared<const std::vector<T>>();
        return none;
    }
    std::shared_ptr<const std::vector<T>> items_;
};

}  // namespace velmora::catalog
