/*
 * Lets application commands reach a MainWindowGeometry in a test: compact mode, snapping and
 * saving are passed on with their results unchanged, and the remaining calls succeed without
 * touching anything.
 */
#pragma once
// Window operations whose geometry commands go to a MainWindowGeometry; the other
// operations do nothing.

#include <memory>

#include "app/dispatch/services.hpp"
#include "app/window/window_geometry.hpp"

namespace tavrin::app::test {

class GeometryOps final : public WindowOps {
public:
    // Shares ownership of the geometry and calls it without a null check, so the pointer must be
    // set.
    explicit GeometryOps(std::shared_ptr<MainWindowGeometry> geometry) : m_geometry(std::move(geometry)) {}
    void set_titlebar_theme(bool) override {}
    Result<void> set_title(const std::string&) override { return {}; }
    Result<void> finish_startup(bool) override { return {}; }
    void clear_taskbar_progress() override {}
    Result<void> set_compact_mode(bool compact) override { return m_geometry->set_compact_mode(compact); }
    Result<void> snap_compact_window() override { return m_geometry->snap_compact_window(); }
    Result<void> save_window_state(bool maximized) override { return m_geometry->save_window_state(maximized); }

private:
    std::shared_ptr<MainWindowGeometry> m_geometry;
};

} // namespace tavrin::app::test
