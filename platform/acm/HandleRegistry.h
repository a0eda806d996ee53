// The objects behind the handles of one kind, so that a handle that is not
// (or no longer) open is refused instead of followed. Internal to the ACM
// stand-in.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

namespace acm {

template <class Object>
class HandleRegistry {
public:
    // Takes ownership; the object's address is its handle.
    Object* Add(std::unique_ptr<Object> object)
    {
        Object* key = object.get();
        std::lock_guard<std::mutex> guard(lock);
        objects.emplace(key, std::move(object));
        return key;
    }

    // The open object behind `handle`, or null. It stays valid until Remove.
    Object* Find(const void* handle)
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = objects.find(handle);
        return it == objects.end() ? nullptr : it->second.get();
    }

    // Gives the object back (null when `handle` is not open).
    std::unique_ptr<Object> Remove(const void* handle)
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = objects.find(handle);
        if (it == objects.end())
            return nullptr;
        std::unique_ptr<Object> object = std::move(it->second);
        objects.erase(it);
        return object;
    }

private:
    std::mutex lock;
    std::unordered_map<const void*, std::unique_ptr<Object>> objects;
};

} // namespace acm
