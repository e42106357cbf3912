/*
 * The family tables: device families by (port kind, device type) and by
 * handle (class, subtype), channel families by channel type, resolved from
 * the module rows (core/zvi_family.h).
 *
 * Every generic call reads a table, so they are resolved once and kept until
 * the module table changes (ZVI_ModuleGeneration), like the descriptor-hook
 * tables. The rows change only outside locked calls; the tables are read
 * under the registry lock or by a single thread before driver init.
 */
#include "core/zvi_family.h"

#include <array>
#include <vector>

#include "core/system/zvi_modules.h"

namespace {

constexpr ZV_U32 kHandleClasses = 64;

struct Tables {
    ZV_U32 generation = 0; /* 0: never resolved */
    std::array<std::array<const ZVI_device_family *, ZVI_FAMILY_TYPES>, ZVI_PORT_KINDS> create{};
    std::array<std::array<const ZVI_device_family *, ZVI_FAMILY_TYPES>, kHandleClasses> handle{};
    std::array<const ZVI_channel_family *, ZVI_FAMILY_TYPES> channel{};
    std::array<const ZVI_port_family *, ZVI_PORT_KINDS> port{};
    std::vector<const ZVI_device_family *> devices;
};

Tables tables;

void add_device(Tables &t, const ZVI_device_family *f)
{
    for (const ZVI_device_family *known : t.devices)
        if (known == f)
            return;
    t.devices.push_back(f);
    for (ZV_U32 k = 0; k < ZVI_PORT_KINDS; k++) {
        if (!(f->port_kinds & ZVI_PORT_KIND_BIT(k)))
            continue;
        for (ZV_U32 type = 0; type < ZVI_FAMILY_TYPES; type++)
            if ((f->types & ZVI_TYPE_BIT(type)) && !t.create[k][type])
                t.create[k][type] = f;
    }
    if (f->handle_class != 0 && f->handle_class < kHandleClasses)
        for (ZV_U32 s = f->subtype_first; s <= f->subtype_last && s < ZVI_FAMILY_TYPES; s++)
            if (!t.handle[f->handle_class][s])
                t.handle[f->handle_class][s] = f;
}

void add_channel(Tables &t, const ZVI_channel_family *f)
{
    for (ZV_U32 type = 0; type < ZVI_FAMILY_TYPES; type++)
        if ((f->types & ZVI_TYPE_BIT(type)) && !t.channel[type])
            t.channel[type] = f;
}

const Tables &resolved()
{
    const ZV_U32 g = ZVI_ModuleGeneration();
    if (tables.generation == g)
        return tables;
    Tables t;
    for (ZV_U32 id = 0; id < ZVI_MODULES; id++) {
        const ZVI_module_ops *m = ZVI_Module(static_cast<ZVI_module_id>(id));
        if (!m)
            continue;
        for (auto list = m->families.ports; list && *list; list++)
            for (ZV_U32 k = 0; k < ZVI_PORT_KINDS; k++)
                if (((*list)->port_kinds & ZVI_PORT_KIND_BIT(k)) && !t.port[k])
                    t.port[k] = *list;
        for (auto list = m->families.devices; list && *list; list++)
            add_device(t, *list);
        for (auto list = m->families.channels; list && *list; list++)
            add_channel(t, *list);
    }
    t.generation = g;
    tables = std::move(t);
    return tables;
}

} // namespace

const ZVI_port_family *zvi::family::port(ZV_U32 kind)
{
    if (kind >= ZVI_PORT_KINDS)
        return nullptr;
    return resolved().port[kind];
}

const ZVI_device_family *zvi::family::device_for_create(ZV_U32 kind, ZV_U32 type)
{
    if (kind >= ZVI_PORT_KINDS || type >= ZVI_FAMILY_TYPES)
        return nullptr;
    return resolved().create[kind][type];
}

const ZVI_device_family *zvi::family::device_for_handle(ZV_U32 cls, ZV_U32 subtype)
{
    if (cls >= kHandleClasses || subtype >= ZVI_FAMILY_TYPES)
        return nullptr;
    return resolved().handle[cls][subtype];
}

const ZVI_channel_family *zvi::family::channel(ZV_U32 type)
{
    if (type >= ZVI_FAMILY_TYPES)
        return nullptr;
    return resolved().channel[type];
}

std::span<const ZVI_device_family *const> zvi::family::devices()
{
    const Tables &t = resolved();
    return {t.devices.data(), t.devices.size()};
}
