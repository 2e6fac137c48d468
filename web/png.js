// PNG files of 8-bit RGB pictures, written and read without the browser's
// canvas, whose premultiplied alpha and colour management could change a
// byte: encode() writes the pixels as they are (stored, uncompressed
// deflate blocks; no compression library needed), decode() reads the
// files fxhost and FFmpeg write (8-bit grey, grey with alpha, RGB, RGBA;
// every filter; no interlacing), with the inflating done by the caller's
// `inflate` (node's zlib.inflateSync in the tests).
(function (exports) {
  'use strict';

  const kSignature = [137, 80, 78, 71, 13, 10, 26, 10];

  const crcTable = (() => {
    const t = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      t[n] = c >>> 0;
    }
    return t;
  })();

  function crc32(bytes, start, end) {
    let c = 0xffffffff;
    for (let i = start; i < end; i++) c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  }

  function adler32(bytes) {
    let a = 1, b = 0;
    for (let i = 0; i < bytes.length; i++) {
      a = (a + bytes[i]) % 65521;
      b = (b + a) % 65521;
    }
    return ((b << 16) | a) >>> 0;
  }

  // The zlib stream of `data` in stored blocks of at most 65535 bytes.
  function stored(data) {
    const blocks = Math.max(1, Math.ceil(data.length / 65535));
    const out = new Uint8Array(2 + data.length + blocks * 5 + 4);
    let o = 0;
    out[o++] = 0x78;
    out[o++] = 0x01;
    for (let b = 0; b < blocks; b++) {
      const start = b * 65535, len = Math.min(65535, data.length - start);
      out[o++] = b === blocks - 1 ? 1 : 0;
      out[o++] = len & 0xff;
      out[o++] = len >>> 8;
      out[o++] = ~len & 0xff;
      out[o++] = (~len >>> 8) & 0xff;
      out.set(data.subarray(start, start + len), o);
      o += len;
    }
    const a = adler32(data);
    out[o++] = a >>> 24;
    out[o++] = (a >>> 16) & 0xff;
    out[o++] = (a >>> 8) & 0xff;
    out[o++] = a & 0xff;
    return out;
  }

  // A PNG file of the RGB of `rgba` (width x height x 4 bytes, rows packed).
  function encode(rgba, width, height) {
    const raw = new Uint8Array(height * (1 + width * 3));
    for (let y = 0, o = 0; y < height; y++) {
      raw[o++] = 0;  // no filter
      for (let x = 0; x < width; x++) {
        const i = (y * width + x) * 4;
        raw[o++] = rgba[i];
        raw[o++] = rgba[i + 1];
        raw[o++] = rgba[i + 2];
      }
    }
    const idat = stored(raw);
    const chunks = [];
    const chunk = (type, data) => {
      const c = new Uint8Array(12 + data.length);
      const v = new DataView(c.buffer);
      v.setUint32(0, data.length);
      for (let i = 0; i < 4; i++) c[4 + i] = type.charCodeAt(i);
      c.set(data, 8);
      v.setUint32(8 + data.length, crc32(c, 4, 8 + data.length));
      chunks.push(c);
    };
    const header = new Uint8Array(13);
    const hv = new DataView(header.buffer);
    hv.setUint32(0, width);
    hv.setUint32(4, height);
    header[8] = 8;  // bits per sample
    header[9] = 2;  // RGB
    chunk('IHDR', header);
    chunk('IDAT', idat);
    chunk('IEND', new Uint8Array(0));
    const total = 8 + chunks.reduce((n, c) => n + c.length, 0);
    const out = new Uint8Array(total);
    out.set(kSignature, 0);
    let o = 8;
    for (const c of chunks) {
      out.set(c, o);
      o += c.length;
    }
    return out;
  }

  // {width, height, rgba} of a PNG file, with `inflate` of node's kind
  // (zlib stream in, bytes out, synchronous); throws on anything else.
  function decode(file, inflate) {
    const p = parts(file);
    return pixels(p, inflate(p.idat));
  }

  // A PNG file's geometry and its compressed picture data (zlib), for a
  // caller that inflates asynchronously (a browser's DecompressionStream).
  function parts(file) {
    const bytes = file instanceof Uint8Array ? file : new Uint8Array(file);
    for (let i = 0; i < 8; i++)
      if (bytes[i] !== kSignature[i]) throw new Error('not a PNG file');
    const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    let width = 0, height = 0, depth = 0, colour = 0, interlace = 0;
    const idat = [];
    for (let o = 8; o + 8 <= bytes.length;) {
      const len = v.getUint32(o);
      const type = String.fromCharCode(...bytes.subarray(o + 4, o + 8));
      const data = bytes.subarray(o + 8, o + 8 + len);
      if (type === 'IHDR') {
        width = v.getUint32(o + 8);
        height = v.getUint32(o + 12);
        depth = data[8];
        colour = data[9];
        interlace = data[12];
      } else if (type === 'IDAT') {
        idat.push(data);
      } else if (type === 'IEND') {
        break;
      }
      o += 12 + len;
    }
    const channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour];
    if (depth !== 8 || !channels || interlace)
      throw new Error(`PNG of depth ${depth}, colour type ${colour}, interlace ${interlace}: not read here`);
    const joined = new Uint8Array(idat.reduce((n, d) => n + d.length, 0));
    let at = 0;
    for (const d of idat) {
      joined.set(d, at);
      at += d.length;
    }
    return {width, height, channels, idat: joined};
  }

  // The RGBA pixels of a file's parts, from its inflated data.
  function pixels(p, inflated) {
    const {width, height, channels} = p;
    const raw = new Uint8Array(inflated);
    if (raw.length < height * (width * channels + 1)) throw new Error('PNG data cut short');
    const stride = width * channels;
    const rows = new Uint8Array(height * stride);
    for (let y = 0; y < height; y++) {
      const filter = raw[y * (stride + 1)];
      const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
      const row = rows.subarray(y * stride, (y + 1) * stride);
      const up = y > 0 ? rows.subarray((y - 1) * stride, y * stride) : new Uint8Array(stride);
      for (let i = 0; i < stride; i++) {
        const a = i >= channels ? row[i - channels] : 0, b = up[i], c = i >= channels ? up[i - channels] : 0;
        let p;
        switch (filter) {
          case 0: p = 0; break;
          case 1: p = a; break;
          case 2: p = b; break;
          case 3: p = (a + b) >>> 1; break;
          case 4: {
            const q = a + b - c, pa = Math.abs(q - a), pb = Math.abs(q - b), pc = Math.abs(q - c);
            p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            break;
          }
          default: throw new Error(`PNG row ${y} has filter ${filter}`);
        }
        row[i] = (src[i] + p) & 0xff;
      }
    }
    const rgba = new Uint8Array(width * height * 4);
    for (let i = 0; i < width * height; i++) {
      const s = rows.subarray(i * channels, (i + 1) * channels);
      const grey = channels <= 2;
      rgba[i * 4] = s[0];
      rgba[i * 4 + 1] = grey ? s[0] : s[1];
      rgba[i * 4 + 2] = grey ? s[0] : s[2];
      rgba[i * 4 + 3] = channels === 2 ? s[1] : channels === 4 ? s[3] : 255;
    }
    return {width, height, rgba};
  }

  exports.encode = encode;
  exports.decode = decode;
  exports.parts = parts;
  exports.pixels = pixels;
})(typeof module === 'object' ? module.exports : (self.png = {}));
