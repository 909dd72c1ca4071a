#!/usr/bin/env python3
"""Makes the fuzz seeds of the AVI walker and the card side-data parsers.

Small camera-form files laid out here from the byte layout, with ffmpeg's
pictures and sound: a Motion JPEG + PCM file with user data and trailing
chunks, an ffmpeg-written H.264 AVI, and one card slot whose offset table
points its three side-data areas inside the seed. Run from this folder;
the output goes to corpus/ (committed)."""
import struct, subprocess, tempfile, os

def chunk(tag, payload):
    return tag + struct.pack('<I', len(payload)) + payload

def lst(kind, content):
    return chunk(b'LIST', kind + content)

def ffmpeg(*args):
    subprocess.run(['ffmpeg', '-v', 'error', '-y'] + list(args), check=True)

tmp = tempfile.mkdtemp()
ffmpeg('-f', 'lavfi', '-i', 'testsrc=size=64x48:rate=5', '-t', '2', '-c:v', 'mjpeg', '-q:v', '20',
       '-f', 'image2pipe', tmp + '/v.mjpg')
ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=800', '-t', '2', '-ac', '1', '-f', 's16le', tmp + '/a.pcm')
jpg = open(tmp + '/v.mjpg', 'rb').read()
frames = [b'\xff\xd8' + f for f in jpg.split(b'\xff\xd8') if f]
pcm = open(tmp + '/a.pcm', 'rb').read()
seconds = [pcm[i:i + 1600] for i in range(0, len(pcm), 1600)]

avih = struct.pack('<10I16x', 200000, 0, 0, 0x10, len(frames), 0, 2, 0, 64, 48)
strh_v = (b'vids' + b'MJPG' + struct.pack('<I2HI', 0, 0, 0, 0) + struct.pack('<8I', 200000, 1000000, 0,
          len(frames), 0, 0, 0, 0))[:48]
strf_v = struct.pack('<I2i2H2I2i2I', 40, 64, 48, 1, 24, 0x47504A4D, 64 * 48 * 3, 0, 0, 0, 0)
strh_a = (b'auds' + b'\0' * 16 + struct.pack('<8I', 2, 1600, 0, len(pcm) // 2, 0, 0, 2, 0))[:48]
strf_a = struct.pack('<2H2I2H', 1, 1, 800, 1600, 2, 16)
hdrl = chunk(b'avih', avih) + lst(b'strl', chunk(b'strh', strh_v) + chunk(b'strf', strf_v)) + \
       lst(b'strl', chunk(b'strh', strh_a) + chunk(b'strf', strf_a)) + lst(b'odml', chunk(b'dmlh', struct.pack('<I', len(frames))))
movi = b'movi'
idx = b''
f = 0
for n, sec in enumerate(seconds):
    for _ in range(5):
        if f < len(frames):
            p = frames[f] + b'\0' * ((4 - len(frames[f]) % 4) % 4)
            idx += b'00db' + struct.pack('<3I', 0x10, len(movi), len(p))
            movi += chunk(b'00db', p)
            f += 1
    idx += b'01wb' + struct.pack('<3I', 0x10, len(movi), len(sec))
    movi += chunk(b'01wb', sec) + b'USR1' + struct.pack('<H', 24) + b'GX1.000GY1.000GZ1.000GP2'
body = b'AVI ' + lst(b'hdrl', hdrl) + chunk(b'LIST', movi) + chunk(b'idx1', idx)
avi = b'RIFF' + struct.pack('<I', len(body)) + body
avi += chunk(b'gps1', bytes(32)) + chunk(b'gsrh', bytes(7)) + chunk(b'gsr1', bytes(16)) + chunk(b'keh1', b'0500' + bytes(68))
os.makedirs('corpus', exist_ok=True)
open('corpus/camera_mjpeg_pcm.avi', 'wb').write(avi)

ffmpeg('-f', 'lavfi', '-i', 'testsrc=size=64x48:rate=5', '-t', '2', '-c:v', 'libx264', '-bf', '0',
       '-x264-params', 'keyint=5:min-keyint=5:scenecut=0', '-pix_fmt', 'yuv420p', '-f', 'avi', 'corpus/ffmpeg_h264.avi')

# A card slot: header through the movie list at 500, idx1 behind it, and
# the three areas moved by the offset table to just behind the index.
slot = bytearray(avi[:12])
slot[4:8] = b'\0\0\0\0'
slot += lst(b'hdrl', hdrl[:64] + lst(b'strl', chunk(b'strh', strh_v) + chunk(b'strf', strf_v)) +
            lst(b'strl', chunk(b'strh', strh_a) + chunk(b'strf', strf_a)))
slot += b'JUNK' + struct.pack('<I', 500 - len(slot) - 8)
slot += bytes(500 - len(slot))
slot += chunk(b'LIST', movi) + chunk(b'idx1', idx)
slot += bytes((-len(slot)) % 512)
gps_at = len(slot)
slot += b'KEGI' + struct.pack('<I', 64) + bytes([0, 1]) + b'A' + bytes(29) + bytes([0, 31]) + b'A' + bytes(29)
slot += bytes((-len(slot)) % 512)
gs_at = len(slot)
slot += b'KEGS' + struct.pack('<I', 16) + bytes([0, 0, 0xff, 0x38, 0, 0x64, 2, 0, 0, 15, 0, 1, 0, 2, 0, 3])
slot += bytes((-len(slot)) % 512)
iq_at = len(slot)
slot += b'KEIQ' + struct.pack('<I', 48) + bytes(4) + bytes([0, 1]) + bytes(22) + bytes([0, 2]) + bytes(22)
slot += bytes((-len(slot)) % 512)
struct.pack_into('<I', slot, 4, len(slot) - 8)
struct.pack_into('<III', slot, 322, iq_at, gs_at, gps_at)
open('corpus/card_slot.bin', 'wb').write(bytes(slot))
