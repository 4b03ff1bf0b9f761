#include "view/load_order.h"

namespace {

quint64 g_loads = 0;   // numbers handed out, for loads of every table (UI thread)

} // namespace

quint64 LoadOrder::nextNumber()
{
    return ++g_loads;
}

ListLoad LoadOrder::begin(quint64 writesNow)
{
    _latest.request_stop();
    _latest = std::stop_source();
    return {_latest.get_token(), nextNumber(), writesNow};
}

bool LoadOrder::mayShow(const ListLoad &load)
{
    if (!load.superseded())
        return true;
    ++_dropped;
    return false;
}
