// A flat byte record of plain values: what one process writes for a program it
// executes to read back. Numbers and enumerations are stored as their bytes
// (same machine, same build), texts and lists with their lengths; the reader
// checks every length against what is left and fails, never reads past the
// end.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace Quorvane {
namespace Core {

class FlatWriter {
public:
    template <class T>
    typename std::enable_if<std::is_arithmetic<T>::value || std::is_enum<T>::value>::type put(const T& value) {
        const char* bytes = reinterpret_cast<const char*>(&value);
        mBytes.append(bytes, sizeof(T));
    }
    void put(const std::string& text) {
        put(static_cast<uint64_t>(text.size()));
        mBytes.append(text);
    }
    template <class T>
    void put(const std::vector<T>& list) {
        put(static_cast<uint64_t>(list.size()));
        for (const T& item : list) put(item);
    }
    template <class T>
    void put(const std::set<T>& items) {
        put(static_cast<uint64_t>(items.size()));
        for (const T& item : items) put(item);
    }
    template <class K, class V>
    void put(const std::map<K, V>& entries) {
        put(static_cast<uint64_t>(entries.size()));
        for (const auto& entry : entries) {
            put(entry.first);
            put(entry.second);
        }
    }
    // Types of other folders: a flatPut(FlatWriter&, const T&) found beside them.
    template <class T>
    typename std::enable_if<std::is_class<T>::value>::type put(const T& value) {
        flatPut(*this, value);
    }

    const std::string& bytes() const { return mBytes; }

private:
    std::string mBytes;
};

class FlatReader {
public:
    FlatReader(const char* bytes, size_t size) : mAt(bytes), mLeft(size) {}

    // False once anything could not be read; every later read fails too.
    bool ok() const { return mOk; }
    // Everything was read, nothing is left over.
    bool whole() const { return mOk && mLeft == 0; }

    template <class T>
    typename std::enable_if<std::is_arithmetic<T>::value || std::is_enum<T>::value, bool>::type get(T& value) {
        if (!take(&value, sizeof(T))) return false;
        return true;
    }
    bool get(std::string& text) {
        uint64_t size = 0;
        if (!get(size) || size > mLeft) return fail();
        text.assign(mAt, static_cast<size_t>(size));
        mAt += size;
        mLeft -= static_cast<size_t>(size);
        return true;
    }
    template <class T>
    bool get(std::vector<T>& list) {
        uint64_t count = 0;
        if (!get(count) || count > mLeft) return fail();
        list.clear();
        list.resize(static_cast<size_t>(count));
        for (T& item : list)
            if (!get(item)) return false;
        return true;
    }
    template <class T>
    bool get(std::set<T>& items) {
        uint64_t count = 0;
        if (!get(count) || count > mLeft) return fail();
        items.clear();
        for (uint64_t i = 0; i < count; ++i) {
            T item;
            if (!get(item)) return false;
            items.insert(std::move(item));
        }
        return true;
    }
    template <class K, class V>
    bool get(std::map<K, V>& entries) {
        uint64_t count = 0;
        if (!get(count) || count > mLeft) return fail();
        entries.clear();
        for (uint64_t i = 0; i < count; ++i) {
            K key;
            V value;
            if (!get(key) || !get(value)) return false;
            entries.emplace(std::move(key), std::move(value));
        }
        return true;
    }
    template <class T>
    typename std::enable_if<std::is_class<T>::value, bool>::type get(T& value) {
        return flatGet(*this, value) || fail();
    }

    bool fail() {
        mOk = false;
        mLeft = 0;
        return false;
    }

private:
    bool take(void* to, size_t size) {
        if (!mOk || size > mLeft) return fail();
        memcpy(to, mAt, size);
        mAt += size;
        mLeft -= size;
        return true;
    }

    const char* mAt;
    size_t mLeft;
    bool mOk = true;
};

// The record in an anonymous in-memory file, sealed against changes and
// closed on exec (the caller clears that for the program it runs); -1 with
// errno when the system refuses the file.
int writeFlatRecordFile(const FlatWriter& record, const char* name);
// The whole content of such a file; false with errno when it cannot be read.
bool readFlatRecordFile(int fd, std::string& bytes);

}  // namespace Core
}  // namespace Quorvane
