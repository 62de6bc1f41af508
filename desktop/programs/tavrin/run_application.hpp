#pragma once
// The application itself: GTK, the hidden main window with its view on tavrin://app/,
// the services of the command bodies, the reveal, and the main loop until the main
// window is closed (exit code 0).
// Thread rules: the main thread; returns when the main loop has ended.

#include "app/dispatch/managed_states.hpp"
#include "page/context/generated_context.hpp"
#include "process_setup/environment.hpp"
#include "process_setup/single_instance.hpp"

int run_application(const tavrin::shell::ApplicationContext& context, tavrin::app::ManagedStates states,
                    tavrin::process_setup::RunMode mode, tavrin::process_setup::SingleInstance& instance);
