// The stores several views share.
export * from './observable';
export * from './config';
export * from './work-dir';
export * from './layout';
export * from './chat';
export * from './toasts';
