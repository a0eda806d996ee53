// Reference counting shared by the runtime's objects. Internal.
#pragma once

#include <atomic>
#include <initializer_list>

#include "wmf/Wmf.h"

namespace wmf {

// Implements AddRef and Release for every interface in `Interfaces` (one
// count per object). The count starts at 1, the creator's reference; the
// object deletes itself when it reaches 0. The derived class answers
// QueryInterface.
template <class... Interfaces>
class ComObject : public Interfaces... {
public:
    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;
    virtual ~ComObject() = default;

    ULONG AddRef() override { return ++references; }
    ULONG Release() override
    {
        ULONG left = --references;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::atomic<ULONG> references{1};
};

// One interface an object answers in QueryInterface.
struct InterfaceEntry {
    const IID& iid;
    IUnknown* object; // the interface's own pointer, as IUnknown
};

// QueryInterface over the interfaces an object answers: the first entry
// also answers IID_IUnknown. Gives a new reference.
inline HRESULT Answer(REFIID iid, void** out, std::initializer_list<InterfaceEntry> entries)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    for (const InterfaceEntry& entry : entries) {
        if (iid == entry.iid || (iid == IID_IUnknown && &entry == entries.begin())) {
            entry.object->AddRef();
            *out = entry.object;
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

// The getter convention: E_POINTER for a null out pointer.
template <class T>
HRESULT Give(T* out, const T& value)
{
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

// Holds one reference to an interface and gives it back when it goes.
template <class Interface>
class Ref {
public:
    Ref() = default;
    explicit Ref(Interface* adopted) : pointer(adopted) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Reset(); }
    void Reset(Interface* adopted = nullptr)
    {
        if (pointer)
            pointer->Release();
        pointer = adopted;
    }
    Interface* Detach()
    {
        Interface* out = pointer;
        pointer = nullptr;
        return out;
    }
    Interface* get() const { return pointer; }
    Interface* operator->() const { return pointer; }
    Interface** Out()
    {
        Reset();
        return &pointer;
    }
    explicit operator bool() const { return pointer != nullptr; }

private:
    Interface* pointer = nullptr;
};

} // namespace wmf
