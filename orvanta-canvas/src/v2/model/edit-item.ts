// Edit-item operations on the model classes: a cached bounding box, a hit
// test, a deep clone and 90-degree transforms, each driven by one geometry
// descriptor per class.

import type { BBox } from '../../canvas/base/math/bbox';
import { deepClone } from './deep-clone';
import { BBOX_CACHE, boxContains, invalidateBBox, type XY } from './geometry-common';
import { registerSchematicDescriptors } from './sch/geometry';
import { registerBoardDescriptors } from './board/geometry';

export { invalidateBBox };

/* eslint-disable @typescript-eslint/no-explicit-any */
export interface GeometryDescriptor<T = any> {
  /** The item's box in world space, computed afresh on every call. */
  bbox(item: T): BBox;
  hitTest?(item: T, p: XY, tol: number): boolean;
  move?(item: T, d: XY): void;
  rotate?(item: T, center: XY, ccw: boolean): void;
  mirrorH?(item: T, cx: number): void;
  mirrorV?(item: T, cy: number): void;
  /** Rebuilds in the clone what a copy cannot carry. */
  postClone?(clone: T, original: T): void;
}

type Class = abstract new (...args: any[]) => object;
/* eslint-enable @typescript-eslint/no-explicit-any */

/** The operations installed on every registered class. */
export interface EditItem {
  flags: number;
  bbox(): BBox;
  invalidateBBox(): void;
  hitTest(p: XY, tol: number): boolean;
  clone(): this;
  move?(d: XY): void;
  rotate?(center: XY, ccw: boolean): void;
  mirrorH?(cx: number): void;
  mirrorV?(cy: number): void;
}

const descriptors = new Map<Class, GeometryDescriptor>();
const installedOn = new Set<Class>();
let installed = false;

const TRANSFORMS = ['move', 'rotate', 'mirrorH', 'mirrorV'] as const;

function install(cls: Class, d: GeometryDescriptor): void {
  if (installedOn.has(cls)) return;
  installedOn.add(cls);
  const proto = cls.prototype as Record<string | symbol, unknown>;
  const define = (name: string, value: unknown): void => {
    Object.defineProperty(proto, name, { value, writable: true, configurable: true, enumerable: false });
  };
  define('flags', 0);
  define('bbox', function (this: { [BBOX_CACHE]?: BBox }): BBox {
    let box = this[BBOX_CACHE];
    if (!box) {
      box = d.bbox(this);
      Object.defineProperty(this, BBOX_CACHE, { value: box, writable: true, configurable: true, enumerable: false });
    }
    return box;
  });
  define('invalidateBBox', function (this: object): void {
    invalidateBBox(this);
  });
  define('hitTest', function (this: EditItem, p: XY, tol: number): boolean {
    if (d.hitTest) return d.hitTest(this, p, tol);
    return boxContains(this.bbox(), p, tol);
  });
  define('clone', function (this: object): object {
    const copy = deepClone(this);
    d.postClone?.(copy, this);
    return copy;
  });
  for (const name of TRANSFORMS) {
    const op = d[name] as ((item: object, ...args: unknown[]) => void) | undefined;
    if (!op) continue;
    define(name, function (this: object, ...args: unknown[]): void {
      op(this, ...args);
      invalidateBBox(this);
    });
  }
}

/** Records a class's descriptor; after installation the class gets its operations at once. */
export function registerEditItem<T extends object>(
  cls: abstract new (...args: never[]) => T,
  d: GeometryDescriptor<T>,
): void {
  const c = cls as unknown as Class;
  if (!descriptors.has(c)) descriptors.set(c, d as GeometryDescriptor);
  if (installed) install(c, descriptors.get(c)!);
}

/** Installs the schematic and board operations; later calls do nothing. */
export function installEditItems(): void {
  if (installed) return;
  installed = true;
  registerSchematicDescriptors(registerEditItem);
  registerBoardDescriptors(registerEditItem);
  for (const [cls, d] of descriptors) install(cls, d);
}

export function isEditItem(value: unknown): value is EditItem {
  if (value === null || typeof value !== 'object') return false;
  const v = value as Record<string, unknown>;
  return typeof v['bbox'] === 'function' && typeof v['clone'] === 'function' && typeof v['hitTest'] === 'function';
}

export type Register = typeof registerEditItem;
