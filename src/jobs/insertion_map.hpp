// A map from text keys that remembers insertion order, as the job manager's
// tables need: jobs, prompt routes and idea metadata are walked oldest first.
#pragma once

#include <cstddef>
#include <iterator>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

namespace velmora::jobs {

template <class V>
class InsertionMap {
public:
    using Item = std::pair<std::string, V>;
    using List = std::list<Item>;

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    typename List::const_iterator begin() const { return items_.begin(); }
    typename List::const_iterator end() const { return items_.end(); }

    V* find(const std::string& key) {
        const auto it = index_.find(key);
        return it == index_.end() ? nullptr : &it->second->second;
    }
    const V* find(const std::string& key) const {
        const auto it = index_.find(key);
        return it == index_.end() ? nullptr : &it->second->second;
    }
    // A new key goes last; a known key keeps its place and takes the value.
    void insert(const std::string& key, V value) {
        if (V* known = find(key)) {
            *known = std::move(value);
            return;
        }
        items_.emplace_back(key, std::move(value));
        index_.emplace(key, std::prev(items_.end()));
    }
    bool erase(const std::string& key) {
        const auto it = index_.find(key);
        if (it == index_.end()) return false;
        items_.erase(it->second);
        index_.erase(it);
        return true;
    }
    void pop_front() {
        if (items_.empty()) return;
        index_.erase(items_.front().first);
        items_.pop_front();
    }

private:
    List items_;
    std::unordered_map<std::string, typename List::iterator> index_;
};

}  // namespace velmora::jobs
