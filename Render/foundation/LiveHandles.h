// The records that callers' handle slots (unsigned long, the record's
// address; 0 when empty) name, kept in a set of live records so that a slot
// holding a released record's address, a stale copy or any other value is
// answered as naming no record instead of being followed.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "log/corelog.h"

namespace Quorvane {
namespace Core {

template <class Record>
class LiveHandles {
public:
    // `kind` names a record in the ERROR of `named`, "image process record".
    explicit LiveHandles(std::string kind = "record") : mKind(std::move(kind)) {}

    // Owns the record from now on and puts its address into the slot.
    void publish(unsigned long* handle, std::shared_ptr<Record> record) {
        if (!handle || !record) return;
        const auto address = reinterpret_cast<unsigned long>(record.get());
        std::lock_guard<std::mutex> lock(mLock);
        mRecords[address] = std::move(record);
        *handle = address;
    }
    // Puts the record into the slot, taking it over unless it is live
    // already (handed to a slot before).
    void adopt(unsigned long* handle, Record* record) {
        if (!handle || !record) return;
        const auto address = reinterpret_cast<unsigned long>(record);
        std::lock_guard<std::mutex> lock(mLock);
        if (!mRecords.count(address)) mRecords[address] = std::shared_ptr<Record>(record);
        *handle = address;
    }
    // The live record the slot names, or null (null handle, empty slot, or a
    // value that is no live record); it stays alive while the result is
    // held. `slotSet`, when given, tells whether the slot held a value.
    std::shared_ptr<Record> find(const unsigned long* handle, bool* slotSet = nullptr) {
        if (slotSet) *slotSet = false;
        if (!handle) return nullptr;
        std::lock_guard<std::mutex> lock(mLock);
        if (*handle == 0) return nullptr;
        if (slotSet) *slotSet = true;
        auto it = mRecords.find(*handle);
        return it == mRecords.end() ? nullptr : it->second;
    }
    // find, and an ERROR line "<caller>: the handle holds no live <kind>"
    // when the slot holds a value that names no live record (an empty slot
    // is a normal state).
    std::shared_ptr<Record> named(const unsigned long* handle, const char* caller) {
        bool slotSet = false;
        std::shared_ptr<Record> record = find(handle, &slotSet);
        if (!record && slotSet) VELogError("%s: the handle holds no live %s", caller, mKind.c_str());
        return record;
    }
    // Takes the slot's live record out of the set and empties the slot; null
    // when the slot names none (the slot is then left as it is). The record
    // is freed when its last holder lets it go.
    std::shared_ptr<Record> withdraw(unsigned long* handle) {
        if (!handle) return nullptr;
        std::lock_guard<std::mutex> lock(mLock);
        if (*handle == 0) return nullptr;
        auto it = mRecords.find(*handle);
        if (it == mRecords.end()) return nullptr;
        std::shared_ptr<Record> record = std::move(it->second);
        mRecords.erase(it);
        *handle = 0;
        return record;
    }

private:
    const std::string mKind;
    std::mutex mLock;
    std::unordered_map<unsigned long, std::shared_ptr<Record>> mRecords;
};

}  // namespace Core
}  // namespace Quorvane
