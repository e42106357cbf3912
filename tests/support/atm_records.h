// The AAL5 and AAL0 channel records the ATM tests hand to ZV_ChannelCreate,
// so the ATM channel tests and the UPI ATM road make them alike: unshaped
// and in no hierarchical group unless a test says otherwise, each kept in a
// deque so it stays put while the channel made from it lives.
#ifndef ZDRV_TEST_ATM_RECORDS_H
#define ZDRV_TEST_ATM_RECORDS_H

#include <deque>

#include "zdrv_atm.h"
#include "zdrv_atm_channel.h"

namespace zdrv_test {

class AtmRecordBook {
protected:
    ZV_ch_aal5 &aal5(ZV_U16 vpi, ZV_U16 vci)
    {
        ZV_ch_aal5 &c = unshaped(aal5_, vpi, vci);
        c.max_sdu = 1500;
        return c;
    }
    ZV_ch_aal0 &aal0(ZV_U16 vpi, ZV_U32 vci)
    {
        ZV_ch_aal0 &c = unshaped(aal0_, vpi, vci);
        c.cells_per_buffer = 1;
        return c;
    }

    ZV_atm_shaping_unshaped unshaped_{1};
    std::deque<ZV_ch_aal5> aal5_;
    std::deque<ZV_ch_aal0> aal0_;

private:
    template <class Record, class Vci>
    Record &unshaped(std::deque<Record> &book, ZV_U16 vpi, Vci vci)
    {
        Record &c = book.emplace_back();
        c.vpi = vpi, c.vci = vci;
        c.shaping_type = ZV_ATM_SHAPING_UNSHAPED;
        c.shaping = &unshaped_;
        c.hier_group = ZV_ATM_NO_HIER_GROUP;
        return c;
    }
};

} // namespace zdrv_test

#endif
