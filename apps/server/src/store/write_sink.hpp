// Where the game hands its records (the panel's audit entries among them): a bounded queue in the
// running server, a recorder in tests. Handing over never waits for the database.
#pragma once

#include "store/records.hpp"

namespace dartem::store {

class WriteSink {
  public:
    virtual ~WriteSink() = default;
    // False when the write could not even be queued (the queue is full); it is counted there.
    virtual bool submit(Write write) = 0;
};

}  // namespace dartem::store
