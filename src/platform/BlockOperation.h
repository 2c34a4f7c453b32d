// An Operation that runs a function; the function receives the operation so
// it can poll IsCancelled. Threads as for Operation.
#pragma once

#include <functional>

#include "platform/Operation.h"

namespace vyra {

class BlockOperation final : public Operation {
public:
    explicit BlockOperation(std::function<void(Operation&)> block);

protected:
    void Main() override;

private:
    std::function<void(Operation&)> m_block;
};

}  // namespace vyra
