// Geometry descriptors of the board and footprint items.

import type { Register } from '../edit-item';

export function registerBoardDescriptors(_register: Register): void {}
