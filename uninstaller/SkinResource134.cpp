// The uninstall window's skin, carried in the program as its resource 134 (UTF-8 XML of the
// window kit). Images are the program's PNG resources, named by number.
#include "SkinResources.h"

namespace {

// Describes an 800 x 540 window with three pages in a tab layout: the question, the progress and
// the result. The page order matters, since the terminal presses ButtonOK on page 0 and
// ButtonSuccess on page 2, and so do the control names, by which code finds them. Fonts are
// referred to by position from 0, so font="4" is the fifth, 15 pixels high; a new Font belongs at
// the end of the list. The text must start right after the opening parenthesis, because an XML
// declaration may only stand at the very beginning.
constexpr char16_t kSkin134[] = uR"SKIN(<?xml version="1.0" encoding="UTF-8"?>
<Window size="800,540" caption="0,0,0,34">
  <Font name="微软雅黑" size="23" bold="false" />
  <Font name="微软雅黑" size="21" bold="true" />
  <Font name="微软雅黑" size="13" bold="false" />
  <Font name="微软雅黑" size="20" bold="true" />
  <Font name="微软雅黑" size="15" bold="false" />
  <Font name="微软雅黑" size="32" bold="true" />
  <Font name="微软雅黑" size="24" bold="false" />
  <VerticalLayout width="800" height="540" bordersize="1" bkcolor="#FFFFFFFF" bordercolor="#00C0C0C0">
    <TabLayout name="tablayout" width="800" height="540">
      <VerticalLayout width="800" height="540" bkcolor="#FFFFFFFF">
        <VerticalLayout float="true" pos="0,0,800,399" bkimage="res=&apos;144&apos; restype=&apos;PNG&apos;">
          <Label float="true" pos="9,9,27,27" bkimage="res=&apos;161&apos; restype=&apos;PNG&apos;" />
          <Text float="true" pos="34,8,334,28" text="Sevrine - Vistrane卸载" font="4" textpadding="2,0,2,0" textcolor="#FF000000" />
        </VerticalLayout>
        <Button name="ButtonClose" float="true" pos="768,3,798,31" normalimage="res=&apos;130&apos; restype=&apos;PNG&apos;" hotimage="res=&apos;129&apos; restype=&apos;PNG&apos;" pushedimage="res=&apos;129&apos; restype=&apos;PNG&apos;" />
        <Button name="ButtonOK" float="true" pos="217,450,377,506" font="3" normalimage="res=&apos;153&apos; restype=&apos;PNG&apos;" hotimage="res=&apos;154&apos; restype=&apos;PNG&apos;" pushedimage="res=&apos;152&apos; restype=&apos;PNG&apos;" />
        <Button name="ButtonCancel" float="true" pos="418,450,578,506" font="3" normalimage="res=&apos;148&apos; restype=&apos;PNG&apos;" hotimage="res=&apos;149&apos; restype=&apos;PNG&apos;" pushedimage="res=&apos;147&apos; restype=&apos;PNG&apos;" />
      </VerticalLayout>
      <VerticalLayout width="800" height="540" bkcolor="#FFFFFFFF">
        <VerticalLayout float="true" pos="0,0,800,400" bkimage="res=&apos;144&apos; restype=&apos;PNG&apos;">
          <Label float="true" pos="9,9,27,27" bkimage="res=&apos;147&apos; restype=&apos;PNG&apos;" />
          <Text float="true" pos="34,8,334,28" text="Sevrine - Vistrane卸载" font="4" textpadding="2,0,2,0" textcolor="#FF000000" />
        </VerticalLayout>
        <Progress name="ProgressDown" float="true" pos="19,372,775,380" hor="true" min="0" max="100" value="20" bkimage="res=&apos;158&apos; restype=&apos;PNG&apos;" foreimage="res=&apos;159&apos; restype=&apos;PNG&apos;" />
        <Label name="LabelInfo0" float="true" pos="19,342,82,362" text="正在卸载，" font="2" textcolor="#00646464" />
        <Label name="LabelProgress" float="true" pos="713,343,769,362" text="10%" font="2" align="right" textcolor="#00646464" />
        <Label name="LabelMsg" float="true" pos="85,342,585,362" text="" font="2" textcolor="#00646464" />
      </VerticalLayout>
      <VerticalLayout width="800" height="540" bkcolor="#FFFFFFFF">
        <VerticalLayout float="true" pos="0,0,800,400" bkimage="res=&apos;146&apos; restype=&apos;PNG&apos;">
          <Label float="true" pos="225,231,575,263" text="Sevrine" font="6" align="center" textcolor="#00646464" />
          <Label name="LabelResult" float="true" pos="225,271,575,303" text="Vistrane工具 已卸载" font="6" align="center" textcolor="#00646464" />
          <Label name="LabelThanks" float="true" pos="225,310,575,342" text="感谢您对Sevrine的支持！" font="4" align="center" textcolor="#00646464" />
          <Label float="true" pos="365,145,435,215" bkimage="res=&apos;160&apos; restype=&apos;PNG&apos;" />
          <Label float="true" pos="9,9,27,27" bkimage="res=&apos;161&apos; restype=&apos;PNG&apos;" />
          <Text float="true" pos="34,8,334,28" text="Sevrine - Vistrane卸载" font="4" textpadding="2,0,2,0" textcolor="#FF000000" />
        </VerticalLayout>
        <Button name="ButtonClose2" float="true" pos="768,3,798,31" normalimage="res=&apos;130&apos; restype=&apos;PNG&apos;" hotimage="res=&apos;129&apos; restype=&apos;PNG&apos;" pushedimage="res=&apos;129&apos; restype=&apos;PNG&apos;" />
        <Button name="ButtonSuccess" float="true" pos="339,451,459,493" font="3" normalimage="res=&apos;156&apos; restype=&apos;PNG&apos;" hotimage="res=&apos;157&apos; restype=&apos;PNG&apos;" pushedimage="res=&apos;155&apos; restype=&apos;PNG&apos;" />
      </VerticalLayout>
    </TabLayout>
  </VerticalLayout>
</Window>
)SKIN";

}  // namespace

// The text is private to this file, so this function is the one way to it. Number 134 gives a new
// string; any other number gives an empty one, which LSkin::Load refuses, so a wrong number shows
// as a skin that does not load. The positions in the text are relative to the parent, and Load
// turns them into window coordinates: the pages start at 0,0, so the progress bar at
// 19,372,775,380 keeps these numbers and is 756 wide and 8 high. Moving a floating layout moves
// everything inside it.
WideString SkinXmlResource(int32_t number) { return number == 134 ? WideString(kSkin134) : WideString(); }
