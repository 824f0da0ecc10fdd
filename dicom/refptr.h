// Counted handle shared by data elements, data sets, image overlays and files.
// The counter is a plain integer: a handle and its copies live on one thread.
#pragma once

#include <cstdint>
#include <new>

template <class T>
class RefPtr {
public:
    RefPtr() = default;
    explicit RefPtr(T* object) { adopt(object); }
    RefPtr(const RefPtr& other) : m_object(other.m_object), m_count(other.m_count) {
        if (m_count != nullptr) ++*m_count;
    }
    RefPtr(RefPtr&& other) noexcept : m_object(other.m_object), m_count(other.m_count) {
        other.m_object = nullptr;
        other.m_count = nullptr;
    }
    ~RefPtr() { release(); }

    RefPtr& operator=(const RefPtr& other) {
        if (m_count != other.m_count || m_object != other.m_object) {
            RefPtr copy(other);
            swap(copy);
        }
        return *this;
    }
    RefPtr& operator=(RefPtr&& other) noexcept {
        if (this != &other) {
            release();
            m_object = other.m_object;
            m_count = other.m_count;
            other.m_object = nullptr;
            other.m_count = nullptr;
        }
        return *this;
    }

    // Re-points the handle; re-pointing to the object already held does nothing.
    void reset(T* object = nullptr) {
        if (object == m_object) return;
        release();
        adopt(object);
    }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    int32_t use_count() const { return m_count != nullptr ? *m_count : 0; }

    void swap(RefPtr& other) noexcept {
        T* o = m_object;
        int32_t* c = m_count;
        m_object = other.m_object;
        m_count = other.m_count;
        other.m_object = o;
        other.m_count = c;
    }

private:
    // A handle whose counter cannot be allocated owns nothing; the object is
    // released at once rather than leaked.
    void adopt(T* object) {
        m_object = nullptr;
        m_count = nullptr;
        if (object == nullptr) return;
        m_count = new (std::nothrow) int32_t(1);
        if (m_count == nullptr) {
            delete object;
            return;
        }
        m_object = object;
    }

    void release() {
        if (m_count != nullptr && --*m_count == 0) {
            delete m_object;
            delete m_count;
        }
        m_object = nullptr;
        m_count = nullptr;
    }

    T* m_object = nullptr;
    int32_t* m_count = nullptr;
};
