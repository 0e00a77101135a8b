// A scoped hold on a pthread mutex: the one lock guard of the library's
// connection, statement, handle and table locks.
#pragma once

#include <pthread.h>

// Holds the mutex from construction until release() or the end of the
// scope, whichever comes first; nothing for NULL.
class MutexLock {
public:
    explicit MutexLock(pthread_mutex_t *m) : m_(m) {
        if (m_) pthread_mutex_lock(m_);
    }
    ~MutexLock() { release(); }
    void release() {
        if (m_) {
            pthread_mutex_unlock(m_);
            m_ = nullptr;
        }
    }
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;

private:
    pthread_mutex_t *m_;
};
