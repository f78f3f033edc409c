// Work that a busy worker offers to idle ones: an invitation on the input
// queue carries it, and a worker that takes the invitation calls `help`,
// which posts the progress hits of what it hashes into that worker's batch.
// Helping never fails: failures are the offering worker's to report.
#pragma once

namespace dorvex {

class ResultBatch;

class Share {
  public:
    virtual ~Share() = default;
    virtual void help(ResultBatch& hits) = 0;
};

}  // namespace dorvex
