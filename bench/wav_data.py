#!/usr/bin/env python3
# Writes the data chunk of a WAVE file (openmpt123's renders) as raw PCM: wav_data.py IN OUT
import struct
import sys

d = open(sys.argv[1], 'rb').read()
i = 12
while i < len(d):
    cid, size = d[i:i + 4], struct.unpack('<I', d[i + 4:i + 8])[0]
    if cid == b'data':
        open(sys.argv[2], 'wb').write(d[i + 8:i + 8 + size])
        break
    i += 8 + size + (size & 1)
