#!/usr/bin/python3
# Writes the XML test documents of this folder: a bucket listing of an object store, an image
# information side file and a CT volume container file, each in UTF-8 without and with byte-order
# mark, UTF-16 LE with mark, and GB18030. Run from anywhere; the files land next to this script.
import os

HERE = os.path.dirname(os.path.abspath(__file__))

LISTING = """<?xml version="1.0" encoding="{enc}"?>
<ListBucketResult xmlns="http://doc.oss-cn-hangzhou.aliyuncs.com">
  <Name>clinic-images</Name>
  <Prefix>studies/</Prefix>
  <Marker></Marker>
  <MaxKeys>100</MaxKeys>
  <Delimiter>/</Delimiter>
  <IsTruncated>false</IsTruncated>
  <Contents>
    <Key>studies/1.2.840.113619.2.55.3/CT000001.dcm</Key>
    <LastModified>2024-03-18T02:15:07.000Z</LastModified>
    <ETag>&quot;5B3C1A2F9D8E7C6B5A4F3E2D1C0B9A87&quot;</ETag>
    <Type>Normal</Type>
    <Size>528384</Size>
    <StorageClass>Standard</StorageClass>
  </Contents>
  <Contents>
    <Key>studies/张三 &amp; 李四/全景片.dcm</Key>
    <LastModified>2024-03-18T02:16:41.000Z</LastModified>
    <ETag>&quot;0F1E2D3C4B5A69788796A5B4C3D2E1F0-3&quot;</ETag>
    <Type>Multipart</Type>
    <Size>307200</Size>
    <StorageClass>Standard</StorageClass>
  </Contents>
  <CommonPrefixes>
    <Prefix>studies/1.2.840.113619.2.55.3/</Prefix>
  </CommonPrefixes>
  <CommonPrefixes>
    <Prefix>studies/张三 &amp; 李四/</Prefix>
  </CommonPrefixes>
</ListBucketResult>
"""

IMAGE_INFO = """<?xml version="1.0" encoding="{enc}"?>
<!-- written by the acquisition station -->
<ImageInfo Version="2.1">
  <Patient Name="王小明" ID="P-0042" Sex="M"/>
  <Resolution PixelSizeX="0.0765" PixelSizeY="0.0765" Unit="mm"/>
  <Image FileName="IMG_0001.raw" Width="1536" Height="1152" BitsStored="14" Kind="panoramic"/>
  <Image FileName="侧位片 0002.raw" Width="2048" Height="1680" BitsStored="14" Kind="ceph"/>
  <Image FileName='quote"d.raw' Width="640" Height="480" BitsStored="12" Kind="scout"/>
  <Note>Exposure 70 kV, 10 mA &lt; limit</Note>
</ImageInfo>
"""

DATA_CONTAINER = """<?xml version="1.0" encoding="{enc}" standalone="yes"?>
<DataContainer>
  <PATIENT>
    <Name>李雷</Name>
    <BirthDate>19800514</BirthDate>
    <Comment><![CDATA[术前 CBCT, <FOV 8x8>]]></Comment>
  </PATIENT>
  <LibParams>
    <VoxelSize>0.125</VoxelSize>
    <Slices>536</Slices>
    <Rows>536</Rows>
    <Columns>536</Columns>
    <Window Center="1000" Width="4000"/>
    <病例号>CT-2024-0318</病例号>
  </LibParams>
</DataContainer>
"""

FORMS = [
    ("utf8", "UTF-8", "utf-8", b""),
    ("utf8bom", "UTF-8", "utf-8", b"\xef\xbb\xbf"),
    ("utf16", "UTF-16", "utf-16-le", b"\xff\xfe"),
    ("gb18030", "GB18030", "gb18030", b""),
]

for stem, text in (("bucket_listing", LISTING), ("ImageInfo", IMAGE_INFO), ("DataContainer", DATA_CONTAINER)):
    for suffix, label, codec, mark in FORMS:
        body = text.format(enc=label).replace("\n", "\r\n" if suffix == "utf16" else "\n")
        with open(os.path.join(HERE, f"{stem}_{suffix}.xml"), "wb") as f:
            f.write(mark + body.encode(codec))
