/*
 * The ATM adaptation row (see zvi_aal_module.h).
 */
#define ZVI_SOURCE "../../sources/layer_2/atm/aal/zvi_aal_module"
#include "core/zvi_status.h"

#include "layer_2/atm/aal/zvi_aal_module.h"

#include "core/zvi_registry_slots.h"
#include "layer_2/atm/aal/zvi_aal1.h"
#include "layer_2/atm/aal/zvi_aal2.h"
#include "layer_2/atm/aal/zvi_aal2_bd_hooks.h"
#include "layer_2/atm/aal/zvi_aal2_channel.h"
#include "layer_2/atm/aal/zvi_ces.h"

namespace aal_row {

/* The adaptation layers' tables of the ATM commit, after the ATM core's,
   whose tables the AAL2 layout sizes itself by: AAL1's areas and CAS
   tables, then AAL2's. */
ZV_status atm_commit(ZV_U32 chip)
{
    // Without the registry lock the commit ends here, before either layer has built anything.
    if (!ZVI_RegistryGlobalLockGet())
        return ZVI_ERROR(ZV_ERR_ZDRV);
    // AAL1 goes first; its error is returned unchanged and AAL2 is then not started.
    if (ZV_status s = ZVI_Aal1Commit(chip); ZV_ERROR_P(s))
        return s;
    return ZVI_Aal2ResourceInitialize(chip, ZVI_Aal2Record(chip), nullptr);
}
// The feature slots pass an untyped record and an extra number. This adapter drops the number,
// which the AAL2 call does not take, and casts the record without a check, so the caller must pass
// a ZV_feature_aal2.
ZV_status feature_aal2(ZV_U32 chip, ZV_U32, void *record)
{
    return ZVI_FeatureInitAal2(chip, static_cast<const ZV_feature_aal2 *>(record));
}
ZV_status feature_cid_sssar(ZV_U32 channel, ZV_U32, void *record)
{
    return ZVI_FeatureInitCidSssar(channel, static_cast<const ZV_feature_cid_sssar *>(record));
}
// Unlike the two adapters above, this one and feature_channel hand `type` on, because their
// targets take it.
ZV_status feature_qnode(ZV_U32 qnode, ZV_U32 type, void *record)
{
    return ZVI_FeatureInitQnodeAal2(qnode, type, static_cast<const ZV_feature_qnode_aal2 *>(record));
}
ZV_status feature_channel(ZV_U32 channel, ZV_U32 type, void *record)
{
    return ZVI_FeatureInitAal2Channel(channel, type, static_cast<const ZV_feature_ch_aal2 *>(record));
}

// A further family goes before the closing nullptr.
const ZVI_channel_family *const kChannelFamilies[] = {&ZVI_Aal2ChannelFamily, nullptr};

} // namespace aal_row

extern "C" {

// A const object at namespace scope has internal linkage by default in C++; extern, here and in
// the header, lets other modules link to the record. The lambda fills the slots this row serves.
extern const ZVI_module_ops ZVI_AalModule = zvi::module_record("aal", [](ZVI_module_ops &m) {
    m.services.bd_hooks = &ZVI_Aal2BdHooks;
    // One slot serves both layers: the function runs the AAL1 commit and then the AAL2 one.
    m.commit.atm = aal_row::atm_commit;
    m.commit.aal1_channels = ZVI_Aal1ChannelsInit;
    m.commit.trans = ZVI_CesCommit;
    m.alloc.aal2_switch_fifo = ZVI_FifoAllocAal2Switch;
    m.channel_services.ces_qnode_create = ZVI_CesQnodeCreate;
    m.channel_services.ces_qnode_params = ZVI_CesQnodeParams;
    m.features.ces_peripheral = ZVI_CesPeripheralInit;
    // These four slots go through the adapters above, since the real functions take typed records.
    m.features.aal2 = aal_row::feature_aal2;
    m.features.cid_sssar = aal_row::feature_cid_sssar;
    m.features.qnode_aal2 = aal_row::feature_qnode;
    m.features.aal2_channel = aal_row::feature_channel;
    m.display.cid_groups = ZVI_CidGroupsDisplay;
    m.display.cids = ZVI_CidsDisplay;
    m.families.channels = aal_row::kChannelFamilies;
    m.services.aal2_tx_cid = ZVI_Aal2TxCid;
    m.services.cid_rx = ZVI_Aal2CidRx;
    m.services.aal2_cid_iw = ZVI_Aal2CidIw;
    m.services.aal2_cid_bind_enable = ZVI_Aal2CidBindEnable;
    m.services.aal2_cid_tx = ZVI_Aal2CidTx;
    m.services.aal2_cid_tx_mark = ZVI_Aal2CidTxMark;
    m.channel_services.aal2_qdepth = ZVI_Aal2ChannelQDepth;
    m.channel_services.aal2_max_qdepth = ZVI_Aal2ChannelMaxQDepth;
});

} // extern "C"
