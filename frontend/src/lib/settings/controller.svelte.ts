// The settings form behind the settings page: its state and shared parts
// (form-state.svelte.ts) with each pane's actions from that pane's file, joined into
// one class as mixins are.
import { accountPaneActions } from './account-pane';
import { SettingsForm } from './form-state.svelte';
import { mcpPaneActions } from './mcp-pane';
import { modelPaneActions } from './model-pane';
import { systemPaneActions } from './system-pane';

export type { SettingsDiagnostics, SettingsNavigator } from './form-state.svelte';

type PaneActions = typeof modelPaneActions & typeof accountPaneActions & typeof mcpPaneActions & typeof systemPaneActions;

// The interface gives the class the members that Object.assign puts on its prototype.
// eslint-disable-next-line @typescript-eslint/no-unsafe-declaration-merging, @typescript-eslint/no-empty-object-type
export interface SettingsController extends PaneActions {}
// eslint-disable-next-line @typescript-eslint/no-unsafe-declaration-merging
export class SettingsController extends SettingsForm {}
Object.assign(SettingsController.prototype, modelPaneActions, accountPaneActions, mcpPaneActions, systemPaneActions);
