// Items made in two steps by any thread: "make" units fill an item's
// buffer, then "use" units turn it into output (through sequence.h).  Item
// i fills buffer i % buffers(); `lead` items are made ahead of the oldest
// one being used.  The ring holds lead + 1 + `spare` buffers: with spares,
// a make unit's buffer was last held by an item whose use units were
// handed out before the previous item's, so that it is free by the time
// the unit comes (with none, the item's first make units wait for the use
// units taken just before them).
//
// The units are handed out in one list: M(0) .. M(lead - 1), then M(i),
// U(i - lead) for each further item, then the last items' U; M(i) and U(i)
// stand for all of the item's make or use units.  A unit waits only for
// units listed before it (a use unit for its item to be made, a make unit
// for the items that held its buffer to be done with it, and a use unit
// for its slot of the output ring), so whatever the threads take, the
// oldest unit in hand can always go on.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>
#include "engine/control.h"

namespace rp::engine {

class pipeline_t {
public:
    struct unit_t {
        int64_t item, part;
        bool make;
    };

    // `make_parts(i)` and `use_parts(i)`: item i's units of each kind.
    template <class M, class U>
    pipeline_t(int64_t items, int64_t lead, M &&make_parts, U &&use_parts, int64_t spare = 0)
        : items_(items), lead_(std::max<int64_t>(lead, 1)), ring_(lead_ + 1 + std::max<int64_t>(spare, 0)),
          made_((size_t)items), used_((size_t)items), make_n_((size_t)items), use_n_((size_t)items)
    {
        for (int64_t i = 0; i < items; i++) {
            make_n_[(size_t)i] = make_parts(i);
            use_n_[(size_t)i] = use_parts(i);
        }
        for (int64_t i = 0; i < items; i++) {
            add(i, true);
            if (i >= lead_)
                add(i - lead_, false);
        }
        for (int64_t i = std::max<int64_t>(0, items - lead_); i < items; i++)
            add(i, false);
    }
    pipeline_t(const pipeline_t &) = delete;

    // Buffers the items fill, no more than there are items.
    int64_t buffers() const { return std::min<int64_t>(ring_, std::max<int64_t>(items_, 1)); }
    int64_t buffer(int64_t item) const { return item % ring_; }

    // The next unit in list order; false when none is left or the run stops.
    bool next(unit_t &u, const control_t &ctl)
    {
        if (ctl.stopped())
            return false;
        const size_t n = next_.fetch_add(1);
        if (n >= units_.size())
            return false;
        u = units_[n];
        return true;
    }

    // Before a make unit of item i: the items that held its buffer done
    // with it, their make units and their use units.  An item without make
    // units never had the buffer: the one before it in the buffer did.
    bool may_make(int64_t i, const control_t &ctl) const
    {
        for (int64_t old = i - ring_; old >= 0; old -= ring_) {
            if (!_wait_for(made_[(size_t)old], make_n_[(size_t)old], ctl) ||
                !_wait_for(used_[(size_t)old], use_n_[(size_t)old], ctl))
                return false;
            if (make_n_[(size_t)old])
                break;
        }
        return true;
    }
    void made(int64_t i) { made_[(size_t)i].fetch_add(1); }

    // Before a use unit of item i: all of its make units done.
    bool may_use(int64_t i, const control_t &ctl) const
    {
        return _wait_for(made_[(size_t)i], make_n_[(size_t)i], ctl);
    }
    void used(int64_t i) { used_[(size_t)i].fetch_add(1); }

private:
    void add(int64_t i, bool make)
    {
        const int64_t n = make ? make_n_[(size_t)i] : use_n_[(size_t)i];
        for (int64_t p = 0; p < n; p++)
            units_.push_back(unit_t{i, p, make});
    }

    int64_t items_, lead_, ring_;
    std::vector<unit_t> units_;
    std::vector<std::atomic<int64_t>> made_, used_;
    std::vector<int64_t> make_n_, use_n_;
    std::atomic<size_t> next_{0};
};

} // namespace rp::engine
