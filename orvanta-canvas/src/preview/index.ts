// The part preview script, loaded by the page as "/orvanta-canvas.js": it only registers <ov-part-preview>.

import { registerPartPreview } from '../v2/embed/part-preview';

registerPartPreview();
