#pragma once

#include <iostream>
#include <sstream>
#include <streambuf>

namespace tavrin {

// While it lives, std::cerr writes into a private buffer that is thrown away.
// The previous buffer is put back on destruction, also during unwinding.
class StderrSilencer {
public:
    StderrSilencer() : previous_(std::cerr.rdbuf(sink_.rdbuf())) {}
    ~StderrSilencer() { std::cerr.rdbuf(previous_); }
    StderrSilencer(const StderrSilencer&) = delete;
    StderrSilencer& operator=(const StderrSilencer&) = delete;

private:
    std::ostringstream sink_;
    std::streambuf* previous_;
};

}  // namespace tavrin
