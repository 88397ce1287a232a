/*
 * Rethrows the first exception a run kept, so that its type decides between the out-of-memory stop
 * and GAME_OVER; without one it returns at once.
 */
#include "engine/control.h"
#include "engine/alloc.h"
#include "core/fail.h"
#include <new>
#include <stdexcept>

namespace rp::engine {

void _stop_on_failure(const control_t &c)
{
    if (!c.error)
        return;
    try {
        std::rethrow_exception(c.error);
    } catch (const out_of_memory_t &e) {
        _out_of_memory(e.what());
    } catch (const std::bad_alloc &) {
        _out_of_memory("the engine's working memory");
    } catch (const std::exception &e) {
        GAME_OVER(e.what());
    } catch (...) {
        GAME_OVER("unknown failure");
    }
}

} // namespace rp::engine
