/*
 * Keeps add-ons in one map under the name they report at registration. An add-on enters after its
 * init() succeeds, and the first update() that fails ends the pass, leaving the rest without their
 * turn. The map is unordered, so no add-on can count on running before another.
 */
#include "core/Addon.hpp"

#include <utility>
#include <vector>

#include "core/Logger.hpp"
#include "core/OnceIds.hpp"

namespace pex {

bool CAddon::update() {
    // An add-on may register or unregister add-ons from its update: walk a
    // copy, and skip one that is no longer registered when its turn comes.
    std::vector<std::pair<String, std::shared_ptr<IAddon>>> pass(addons_.begin(), addons_.end());
    for (auto& [name, addon] : pass) {
        auto it = addons_.find(name);
        // The pointer is compared too: an add-on put under the same name during this pass waits
        // for the next one.
        if (it == addons_.end() || it->second != addon) continue;
        if (!addon->update()) {
            Logger::WriteOnce(LogLevel::fail, kOnceAddonUpdateFailed, u"アドオン: " + name + u" の処理に失敗しました。");
            return false;
        }
    }
    return true;
}

bool CAddon::registerAddon(std::shared_ptr<IAddon> addon) {
    if (!addon) return false;
    const String name = addon->name();
    if (addons_.count(name) != 0) {
        Logger::WriteOnce(LogLevel::fail, kOnceAddonDuplicate, u"アドオン: " + name + u" は既に登録されています。");
        return false;
    }
    // While init() runs, the add-on cannot yet be found by its name.
    if (!addon->init()) {
        Logger::WriteOnce(LogLevel::fail, kOnceAddonInitFailed, u"アドオン: " + name + u" の初期化に失敗しました。");
        return false;
    }
    addons_[name] = std::move(addon);
    return true;
}

void CAddon::unregister(const String& name) { addons_.erase(name); }

bool CAddon::isRegistered(const String& name) { return addons_.count(name) != 0; }

IAddon* CAddon::get(const String& name) {
    auto it = addons_.find(name);
    return it == addons_.end() ? nullptr : it->second.get();
}

IPexilAddon* IPexilAddon::Create() { return new CAddon(); }

}  // namespace pex
