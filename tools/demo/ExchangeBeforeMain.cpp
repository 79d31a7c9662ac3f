// Puts the simulated exchange into the demo program without a line of it in
// the trading program: a static object starts the exchange before main runs
// and stops and joins it after main has returned (or exit was called).

#include "tools/demo/SimulatedExchange.h"

namespace {

class ExchangeForTheProgram {
public:
    ExchangeForTheProgram() { m_exchange.Start(); }
    ~ExchangeForTheProgram() { m_exchange.Stop(); }
    ExchangeForTheProgram(const ExchangeForTheProgram&) = delete;
    ExchangeForTheProgram& operator=(const ExchangeForTheProgram&) = delete;

private:
    demo::SimulatedExchange m_exchange;
};

ExchangeForTheProgram g_exchange;

}  // namespace
