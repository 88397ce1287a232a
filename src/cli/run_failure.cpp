// The programs' end of a failed run: the engine's failure, kept as a value
// in the run's control, as the message and status the programs have always
// given.
#include "cli/fail.h"
#include "cli/write.h"
#include "engine/alloc.h"
#include "engine/control.h"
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
