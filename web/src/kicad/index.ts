export * from './types';
export * from './symbol';
export * from './ovfp';
export * from './land-pattern';
export * from './payload';
export * from './nesting';
