// The stores several views share.
export * from './observable';
export * from './config';
export * from './work-dir';
export * from './layout';
export * from './chat';
export * from './toasts';
export * from './clock';
export * from './rune.svelte';
export * from './session-model';
export * from './session-text';
export * from './sessions.svelte';
export * from './session-history';
export * from './workspaces.svelte';
