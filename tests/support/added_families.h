// A row of the module table as built (or empty) with families listed after
// its own, for the life of the object: the families of a module that is built
// in part (the Ethernet module's multi-class devices) or not at all, standing
// in until they are built. Listed ahead of the row's own (Place::ahead), they
// shadow the built families of their types: a test of the generic calls
// observes what reaches a family without a built protocol behind it.
//
//     ZVI_channel_family fr{};               // the verbs the test observes
//     fr.types = ZVI_TYPE_BIT(ZVI_CH_FR);
//     const zdrv_test::AddedFamilies row(ZVI_MODULE_PACKET, {}, {&fr},
//                                        zdrv_test::AddedFamilies::Place::ahead);
//
// The families must outlive the object; the table is resolved again when
// the row changes and when it is given back.
#ifndef ZDRV_TEST_ADDED_FAMILIES_H
#define ZDRV_TEST_ADDED_FAMILIES_H

#include <initializer_list>
#include <optional>
#include <vector>

#include "core/system/zvi_modules.h"
#include "core/zvi_family.h"

namespace zdrv_test {

class AddedFamilies {
public:
    enum class Place { after, ahead };

    AddedFamilies(ZVI_module_id id, std::initializer_list<const ZVI_device_family *> devices,
                  std::initializer_list<const ZVI_channel_family *> channels = {}, Place place = Place::after)
    {
        const ZVI_module_ops *built = ZVI_Module(id);
        row_ = built ? *built : ZVI_module_ops{};
        if (!built)
            row_.name = "stand-in families";
        if (place == Place::ahead)
            devices_.insert(devices_.end(), devices);
        for (auto list = row_.families.devices; list && *list; list++)
            devices_.push_back(*list);
        if (place == Place::after)
            devices_.insert(devices_.end(), devices);
        devices_.push_back(nullptr);
        if (place == Place::ahead)
            channels_.insert(channels_.end(), channels);
        for (auto list = row_.families.channels; list && *list; list++)
            channels_.push_back(*list);
        if (place == Place::after)
            channels_.insert(channels_.end(), channels);
        channels_.push_back(nullptr);
        row_.families.devices = devices_.data();
        row_.families.channels = channels_.data();
        guard_.emplace(id, &row_);
    }
    AddedFamilies(const AddedFamilies &) = delete;
    AddedFamilies &operator=(const AddedFamilies &) = delete;

private:
    ZVI_module_ops row_{};
    std::vector<const ZVI_device_family *> devices_;
    std::vector<const ZVI_channel_family *> channels_;
    std::optional<zvi::ModuleOverride> guard_;
};

} // namespace zdrv_test

#endif
