"""Office documents for the name-parser tests, made with zipfile, and a small
disk image holding one of them at byte 4096."""
import os, sys, zipfile

out = os.path.join(sys.argv[1], 'name_parser')
os.makedirs(out, exist_ok=True)

def core(title):
    t = '' if title is None else '<dc:title>%s</dc:title>' % title
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" '
            'xmlns:dc="http://purl.org/dc/elements/1.1/">%s<dc:creator>someone</dc:creator></cp:coreProperties>' % t)

def doc(name, title, method=zipfile.ZIP_DEFLATED):
    path = os.path.join(out, name)
    with zipfile.ZipFile(path, 'w', method) as z:
        z.writestr('[Content_Types].xml', '<Types/>')
        z.writestr('word/document.xml', '<w:document/>' * 50)
        z.writestr('docProps/core.xml', core(title))
    return path

doc('titled.docx', 'Annual Report 2023 &amp; Plan &#x4E2D;')
doc('stored.xlsx', 'Budget', zipfile.ZIP_STORED)
doc('untitled.docx', None)
doc('blank.pptx', '   ')
doc('chinese.pptx', '年度报告')
data = open(os.path.join(out, 'titled.docx'), 'rb').read()
open(os.path.join(out, 'truncated.docx'), 'wb').write(data[:len(data) // 2])
# A "device": the titled document at byte 4096, the rest zeros.
with open(os.path.join(out, 'device.img'), 'wb') as f:
    f.write(bytes(4096) + data + bytes(8192 - len(data) % 512))
open(os.path.join(out, 'titled.size'), 'w').write(str(len(data)))
